// A yes/no question before a destructive action. Cancel, Escape and the close of the
// dialog never run the action; the confirm button does, once.
import type { ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import { Modal } from './Modal';

export interface ConfirmRequest {
  title: string;
  message: ReactNode;
  confirmLabel: string;
  danger?: boolean;
  onConfirm: () => void;
}

export function ConfirmDialog({ request, onClose }: { request: ConfirmRequest | null; onClose: () => void }) {
  const { t } = useTranslation();
  if (!request) return null;
  return (
    <Modal
      title={request.title}
      testId="confirm-dialog"
      onClose={onClose}
      footer={
        <>
          <button className="btn" autoFocus onClick={onClose}>
            {t('common.cancel')}
          </button>
          <button
            className={`btn ${request.danger ? 'btn-danger' : 'btn-primary'}`}
            onClick={() => {
              onClose();
              request.onConfirm();
            }}
          >
            {request.confirmLabel}
          </button>
        </>
      }
    >
      <p>{request.message}</p>
    </Modal>
  );
}
